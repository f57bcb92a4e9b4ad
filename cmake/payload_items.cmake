# The ten payload items, in the order of the payload table, read from the one
# list of them (payload/payload_items.def):
#   QUARVEL_KIT_NAMES  their target file names
#   QUARVEL_KIT_FORMS  the form the kit stores each in: Plain, Compressed or
#                      Installer (compressed, decoded and started by the launcher)
file(STRINGS "${PROJECT_SOURCE_DIR}/payload/payload_items.def" _payload_lines REGEX "^PAYLOAD_ITEM\\(")
set(QUARVEL_KIT_NAMES "")
set(QUARVEL_KIT_FORMS "")
foreach(_line IN LISTS _payload_lines)
  if(NOT _line MATCHES "^PAYLOAD_ITEM\\(\"[^\"]*\", \"([^\"]*)\", (Plain|Compressed|Installer), ")
    message(FATAL_ERROR "payload/payload_items.def: not an item line of the expected form: ${_line}")
  endif()
  list(APPEND QUARVEL_KIT_NAMES "${CMAKE_MATCH_1}")
  list(APPEND QUARVEL_KIT_FORMS "${CMAKE_MATCH_2}")
endforeach()
list(LENGTH QUARVEL_KIT_NAMES _payload_count)
if(NOT _payload_count EQUAL 10)
  message(FATAL_ERROR "payload/payload_items.def: expected 10 items, read ${_payload_count}")
endif()
