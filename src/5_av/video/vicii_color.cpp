// The VIC-II's colour descriptions: luminance, angle and direction per colour, saturation
// 48 and phase -4.5 degrees for both.
#include "video/vicii_color.hpp"

namespace {

// The index is the colour number, so the order must stay. Opposite hues share an angle and differ
// in the sign of the direction: red and cyan both have 112.5, with 1 and -1. Black, white and the
// three greys have direction 0.
const video_color_entry_t vicii_colors_new[16] = {
    {0.0f, -45.0f, 0, "Black"},          {256.0f, 157.5f, 0, "White"},     {74.0f, 112.5f, 1, "Red"},
    {163.0f, 112.5f, -1, "Cyan"},        {92.0f, -135.0f, -1, "Purple"},   {128.0f, -135.0f, 1, "Green"},
    {56.0f, 0.0f, 1, "Blue"},            {199.0f, 0.0f, -1, "Yellow"},     {92.0f, -45.0f, -1, "Orange"},
    {56.0f, 157.5f, 1, "Brown"},         {128.0f, 112.5f, 1, "Light Red"}, {74.0f, 112.5f, 0, "Dark Grey"},
    {117.0f, -135.0f, 0, "Medium Grey"}, {199.0f, -135.0f, 1, "Light Green"}, {117.0f, 0.0f, 1, "Light Blue"},
    {163.0f, 0.0f, 0, "Light Grey"},
};

// Angles and directions equal those of the new table; only luminances differ, with five levels
// instead of nine. Red and blue both have 56 here, but 74 and 56 there.
const video_color_entry_t vicii_colors_old[16] = {
    {0.0f, -45.0f, 0, "Black"},          {256.0f, 157.5f, 0, "White"},     {56.0f, 112.5f, 1, "Red"},
    {191.0f, 112.5f, -1, "Cyan"},        {128.0f, -135.0f, -1, "Purple"},  {128.0f, -135.0f, 1, "Green"},
    {56.0f, 0.0f, 1, "Blue"},            {191.0f, 0.0f, -1, "Yellow"},     {128.0f, -45.0f, -1, "Orange"},
    {56.0f, 157.5f, 1, "Brown"},         {128.0f, 112.5f, 1, "Light Red"}, {56.0f, 112.5f, 0, "Dark Grey"},
    {128.0f, -135.0f, 0, "Medium Grey"}, {191.0f, -135.0f, 1, "Light Green"}, {128.0f, 0.0f, 1, "Light Blue"},
    {191.0f, 0.0f, 0, "Light Grey"},
};

}  // namespace

// A namespace-scope const is local to its file by default; the header's extern declaration makes
// this one visible outside.
const video_color_description_t vicii_color_description_new = {16, vicii_colors_new, 48.0f, -4.5f};
const video_color_description_t vicii_color_description_old = {16, vicii_colors_old, 48.0f, -4.5f};
