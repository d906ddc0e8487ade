# Writes the flashing programs' bytes as C++ arrays (FlasherImages.h).
function(bytes_of file out)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" n)
  # Pad to whole words: the boot ROM's write to RAM takes multiples of 4.
  math(EXPR rest "(${n} / 2) % 4")
  if(NOT rest EQUAL 0)
    math(EXPR pad "4 - ${rest}")
    foreach(i RANGE 1 ${pad})
      string(APPEND hex "00")
    endforeach()
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

bytes_of(${CORTEX} cortex)
bytes_of(${ARM7} arm7)
file(WRITE ${OUT} "// Generated from the flashing program's builds; do not edit.
#include \"flasher/FlasherImages.h\"

namespace {
const std::uint8_t kCortexM3[] = {
${cortex}};
const std::uint8_t kArm7[] = {
${arm7}};
}  // namespace

FlasherImage FlasherImageFor(bool arm7) {
    if (arm7) return {kArm7, sizeof kArm7, ${ARM7_ORIGIN}u};
    return {kCortexM3, sizeof kCortexM3, ${CORTEX_ORIGIN}u};
}
")
