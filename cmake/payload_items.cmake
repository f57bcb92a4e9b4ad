# QUARVEL_KIT_NAMES: the target file names of the ten payload items, in the
# order of the payload table, read from the one list of them
# (payload/payload_items.def).
file(STRINGS "${PROJECT_SOURCE_DIR}/payload/payload_items.def" _payload_lines REGEX "^PAYLOAD_ITEM\\(")
set(QUARVEL_KIT_NAMES "")
foreach(_line IN LISTS _payload_lines)
  string(REGEX REPLACE "^PAYLOAD_ITEM\\(\"[^\"]*\", \"([^\"]*)\".*$" "\\1" _name "${_line}")
  list(APPEND QUARVEL_KIT_NAMES "${_name}")
endforeach()
list(LENGTH QUARVEL_KIT_NAMES _payload_count)
if(NOT _payload_count EQUAL 10)
  message(FATAL_ERROR "payload/payload_items.def: expected 10 items, read ${_payload_count}")
endif()
