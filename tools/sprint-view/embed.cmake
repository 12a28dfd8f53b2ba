# SPDX-License-Identifier: Apache-2.0
# Writes the page's files (web/*) into a C++ source as byte arrays, so that
# the viewer serves them from its own binary and from nowhere else.
#
#   cmake -DOUTPUT=web_files.cpp -DWEB_DIR=.../web -P embed.cmake
file(GLOB FILES ${WEB_DIR}/*)
list(SORT FILES)
set(code "// Generated from tools/sprint-view/web by embed.cmake: do not edit.\n#include \"web_files.h\"\n\nnamespace sv {\nnamespace {\n")
set(table "")
set(i 0)
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND code "const unsigned char file${i}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${name}\", reinterpret_cast<const char *>(file${i}), ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND code "}  // namespace\n\nconst WebFile kWebFiles[] = {\n${table}};\nconst size_t kWebFileCount = ${i};\n\n}  // namespace sv\n")
file(WRITE ${OUTPUT}.tmp "${code}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
