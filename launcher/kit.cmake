# The launcher Setup_Quarvel.exe: made from the stub by the native kitpack's
# `build`, the way a publisher makes theirs.
#
#   -DKIT_DIR=<folder>        the ten files of that folder, under their target
#                             file names
#   -DKIT_ALLOW_MISSING=ON    leave out items whose file is missing (for tests)
#   -DKIT_FORCE=ON            take compressed items that do not decode (for
#                             tests of broken kits)
#   (no KIT_DIR)              the repository's demo kit (kit/), packed with the
#                             native kitpack named by KITPACK
#
# KIT_DIR, KIT_ALLOW_MISSING, KIT_FORCE and KITPACK are defined in
# kit/CMakeLists.txt, the item names (QUARVEL_KIT_NAMES) in
# cmake/payload_items.cmake.

if(NOT EXISTS "${KITPACK}")
  message(FATAL_ERROR
    "The launcher is made by the native kitpack, which is not at ${KITPACK}.\n"
    "Build it first (cmake --preset native && cmake --build --preset native), "
    "or pass -DKITPACK=<path>.")
endif()

if(KIT_DIR)
  if(NOT IS_DIRECTORY "${KIT_DIR}")
    message(FATAL_ERROR "KIT_DIR: the folder ${KIT_DIR} does not exist")
  endif()
  set(kit_folder "${KIT_DIR}")
  set(kit_description "the kit in ${KIT_DIR}")
else()
  set(kit_folder "${QUARVEL_DEMO_KIT_DIR}")  # made at build time by kit/CMakeLists.txt
  set(kit_description "the demo kit")
endif()

# The launcher is made again when a kit file changes; a file missing now is
# kitpack's to report (or to leave out, with KIT_ALLOW_MISSING).
set(kit_files "")
foreach(name IN LISTS QUARVEL_KIT_NAMES)
  if(NOT KIT_DIR OR EXISTS "${kit_folder}/${name}")
    list(APPEND kit_files "${kit_folder}/${name}")
  endif()
endforeach()

set(build_options "")
if(KIT_ALLOW_MISSING)
  list(APPEND build_options --allow-missing)
endif()
if(KIT_FORCE)
  list(APPEND build_options --force)
endif()

set(launcher ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Setup_Quarvel.exe)
add_custom_command(OUTPUT ${launcher}
  COMMAND "${KITPACK}" build --stub $<TARGET_FILE:Setup_Quarvel-stub> ${build_options}
          "${kit_folder}" ${launcher}
  DEPENDS Setup_Quarvel-stub ${kit_files} "${KITPACK}"
  COMMENT "Setup_Quarvel.exe: kitpack build with ${kit_description}" VERBATIM)
add_custom_target(Setup_Quarvel ALL DEPENDS ${launcher})
if(NOT KIT_DIR)
  add_dependencies(Setup_Quarvel demo_kit)
endif()
