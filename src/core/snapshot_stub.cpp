// Stand-in for the platform's speed figures until the speed control exists: a weak
// definition, so the real one replaces it as soon as it is linked in.
__attribute__((weak)) void speed_suspend_evaluation(void) {}
