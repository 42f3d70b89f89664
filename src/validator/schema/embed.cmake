# cmake -DINPUT=<file> -DOUTPUT=<file.cc> -DNAME=<identifier> -P embed.cmake
# Writes a C++ source that defines the bytes of INPUT as NAME and their count as NAMESize.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
  "// Generated at build time from ${input_name}.\n"
  "#include <cstddef>\n\n"
  "namespace orvo::validator::schema {\n\n"
  "extern const unsigned char ${NAME}[] = {\n    ${bytes}\n};\n"
  "extern const std::size_t ${NAME}Size = ${size};\n\n"
  "}  // namespace orvo::validator::schema\n")
