# The Windows program and its zip. velmora.exe is a windowed program (no
# console opens with it) carrying its icon, manifest and version information,
# with the C++ runtime linked in, so the zip needs nothing but SDL2.dll beside
# it on a clean Windows.

set(VELMORA_ICON "${PROJECT_SOURCE_DIR}/data/velmora.ico")
set(VELMORA_MANIFEST "${CMAKE_BINARY_DIR}/velmora.exe.manifest")
configure_file(data/windows/velmora.exe.manifest "${VELMORA_MANIFEST}" @ONLY)
configure_file(data/windows/velmora.rc.in "${CMAKE_BINARY_DIR}/velmora.rc" @ONLY)
set_source_files_properties("${CMAKE_BINARY_DIR}/velmora.rc" PROPERTIES
  OBJECT_DEPENDS "${VELMORA_ICON};${VELMORA_MANIFEST}")
# A library of its own, so the C++ warning flags never reach the resource compiler.
add_library(velmora_resources OBJECT "${CMAKE_BINARY_DIR}/velmora.rc")
target_link_libraries(velmora PRIVATE velmora_resources)

target_sources(velmora_sdl PRIVATE src/platform/windows/windows_window.cpp src/platform/windows/gdi_present.cpp)
target_link_libraries(velmora_sdl PRIVATE gdi32)
# Straight into the program: it has no caller a library could be searched for.
target_sources(velmora PRIVATE src/platform/windows/windows_messages.cpp)
target_link_libraries(velmora PRIVATE SDL2::SDL2)
# -static takes libstdc++, libgcc and winpthread into the exe; SDL2 stays a
# DLL, linked through its import library.
target_link_options(velmora PRIVATE -mwindows -static $<$<CONFIG:Release,MinSizeRel>:-s>)

# velmora-<version>-win64.zip: the program, SDL2.dll, and a short README of
# the zip's own and the licence as text files with Windows line ends.
find_program(VELMORA_ZIP zip REQUIRED)
set(VELMORA_WINDOWS_ZIP "${CMAKE_BINARY_DIR}/velmora-${PROJECT_VERSION}-win64.zip")
set(stage "${CMAKE_BINARY_DIR}/zip")
add_custom_command(OUTPUT "${VELMORA_WINDOWS_ZIP}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${stage}" "${VELMORA_WINDOWS_ZIP}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${stage}"
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:velmora>" "${stage}/velmora.exe"
  COMMAND ${CMAKE_STRIP} --strip-unneeded -o "${stage}/SDL2.dll" "$<TARGET_FILE:SDL2::SDL2>"
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/data/windows/README.txt -DOUTPUT=${stage}/README.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/LICENSE -DOUTPUT=${stage}/LICENSE.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
  COMMAND "${VELMORA_ZIP}" -q -X -9 -j "${VELMORA_WINDOWS_ZIP}"
          "${stage}/velmora.exe" "${stage}/SDL2.dll" "${stage}/README.txt" "${stage}/LICENSE.txt"
  DEPENDS velmora "${PROJECT_SOURCE_DIR}/data/windows/README.txt" "${PROJECT_SOURCE_DIR}/LICENSE"
          "${PROJECT_SOURCE_DIR}/cmake/crlf.cmake"
  COMMENT "Packing ${VELMORA_WINDOWS_ZIP}"
  VERBATIM)
add_custom_target(velmora_windows_zip ALL DEPENDS "${VELMORA_WINDOWS_ZIP}")
