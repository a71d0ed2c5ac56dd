# Writes OUTPUT, a C++ source defining rowpack_tool::kSampleImage (the bytes
# of INPUT) and kSampleImageSize. Run with cmake -DINPUT=... -DOUTPUT=... -P.
file(READ "${INPUT}" hex HEX)
file(SIZE "${INPUT}" size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${name} at build time; do not edit.\n"
  "#include \"cli/sample_image.h\"\n"
  "namespace rowpack_tool {\n"
  "const unsigned char kSampleImage[] = {\n${bytes}\n};\n"
  "const std::size_t kSampleImageSize = ${size};\n"
  "}  // namespace rowpack_tool\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
