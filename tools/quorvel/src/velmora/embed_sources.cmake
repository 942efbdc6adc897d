# Writes a C++ source that carries the bytes of the files named in LIST (one
# absolute path a line), each preceded by its path below ROOT and a newline,
# as velmora::model_source(). Run with cmake -P.
file(STRINGS ${LIST} files)
set(body "")
foreach(file ${files})
  file(RELATIVE_PATH name ${ROOT} ${file})
  string(HEX "${name}\n" name_hex)
  file(READ ${file} text_hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${name_hex}${text_hex}")
  string(APPEND body "    // ${name}\n    ${bytes}\n")
endforeach()
file(WRITE ${OUTPUT} "// Generated at build time from the machine model's and the emulator thread's sources.
#include \"cache_paths.h\"

namespace velmora {
namespace {

constexpr uint8_t MODEL_SOURCE[] = {
${body}};

}  // namespace

std::span<const uint8_t> model_source() { return MODEL_SOURCE; }

}  // namespace velmora
")
