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

# Straight into the program: it has no caller a library could be searched for.
target_sources(velmora PRIVATE src/platform/windows/windows_messages.cpp)
target_link_libraries(velmora PRIVATE SDL2::SDL2)
# -static takes libstdc++, libgcc and winpthread into the exe; SDL2 stays a
# DLL, linked through its import library.
target_link_options(velmora PRIVATE -mwindows -static $<$<CONFIG:Release,MinSizeRel>:-s>)

# The same source gives the same exe wherever and whenever it is built: the
# file names the compiler keeps are relative to the source and build
# folders, and the PE header's time stamp, which Windows does not need, is
# left at 0.
target_compile_options(velmora_options INTERFACE
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
target_link_options(velmora PRIVATE -Wl,--no-insert-timestamp)

# velmora-<version>-win64.zip: the program, SDL2.dll, and a short README of
# the zip's own and the licence as text files with Windows line ends; packed
# the same way every time, each file with the source's time.
find_program(VELMORA_ZIP zip REQUIRED)
set(VELMORA_WINDOWS_ZIP "${CMAKE_BINARY_DIR}/velmora-${PROJECT_VERSION}-win64.zip")
set(stage "${CMAKE_BINARY_DIR}/zip")
add_custom_command(OUTPUT "${VELMORA_WINDOWS_ZIP}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${stage}" "${VELMORA_WINDOWS_ZIP}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${stage}"
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:velmora>" "${stage}/velmora.exe"
  # strip writes the time it runs at (or SOURCE_DATE_EPOCH) into the PE
  # header; this keeps the linker's 0.
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
          ${CMAKE_STRIP} --strip-unneeded -o "${stage}/SDL2.dll" "$<TARGET_FILE:SDL2::SDL2>"
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/data/windows/README.txt -DOUTPUT=${stage}/README.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/LICENSE -DOUTPUT=${stage}/LICENSE.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
  COMMAND sh "${PROJECT_SOURCE_DIR}/scripts/pack-zip.sh" "${VELMORA_WINDOWS_ZIP}" "${VELMORA_SOURCE_DATE_EPOCH}"
          "${stage}/velmora.exe" "${stage}/SDL2.dll" "${stage}/README.txt" "${stage}/LICENSE.txt"
  DEPENDS velmora "${PROJECT_SOURCE_DIR}/data/windows/README.txt" "${PROJECT_SOURCE_DIR}/LICENSE"
          "${PROJECT_SOURCE_DIR}/cmake/crlf.cmake" "${PROJECT_SOURCE_DIR}/scripts/pack-zip.sh"
          "${VELMORA_SOURCE_DATE_FILE}"
  COMMENT "Packing ${VELMORA_WINDOWS_ZIP}"
  VERBATIM)
add_custom_target(velmora_windows_zip ALL DEPENDS "${VELMORA_WINDOWS_ZIP}")
