# cmake -DIN=<binary> -DOUT=<file.cpp> -DNAME=<symbol> -DHEADER=<include> -P OkraEmbed.cmake:
# writes the bytes of a file built at build time as a C++ array and its size.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Generated from ${IN} at build time.\n#include \"${HEADER}\"\n\n"
  "extern const uint8_t ${NAME}[] = {\n  ${bytes}\n};\nextern const size_t ${NAME}_size = ${size};\n")
