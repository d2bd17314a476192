# Writes OUTPUT, a C++ source that defines varnoke::panel::embeddedTemplates() over the files
# in TEMPLATES (separated by "|"), so the pages are part of the program and read no file at
# run time. Run by the build whenever a template changes.
string(REPLACE "|" ";" files "${TEMPLATES}")
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(file IN LISTS files)
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kTemplate${index}[] = {\n${bytes}0};\n")
  string(APPEND entries
         "    {\"${name}\", std::string_view(reinterpret_cast<const char*>(kTemplate${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(content "// Generated from templates/ by cmake/embed_templates.cmake; do not edit.
#include \"panel/templates.h\"

namespace varnoke::panel {
namespace {
${arrays}
const EmbeddedTemplate kTemplates[] = {
${entries}};
}  // namespace

std::span<const EmbeddedTemplate> embeddedTemplates() { return kTemplates; }

}  // namespace varnoke::panel
")
# Rewritten only when it changes, so an untouched template set recompiles nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT "${previous}" STREQUAL "${content}")
  file(WRITE "${OUTPUT}" "${content}")
endif()
