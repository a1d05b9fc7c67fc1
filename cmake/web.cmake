# The browser build: the program as a web page, in ${CMAKE_BINARY_DIR}/site
# (the page with its script and style, the module's script and WebAssembly,
# and the favicon), and velmora-web.zip of the same files for any static web
# host.

# The same source gives the same module wherever it is built: the file names
# the compiler keeps are relative to the source and build folders.
target_compile_options(velmora_options INTERFACE
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")

# Debian's emscripten runs its optimiser passes in node with the modules
# Debian installs there.
set(VELMORA_WEB_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)

# The frame loop never returns, so the program hands control back to the
# page from inside it (ASYNCIFY); the page provides the canvas and loads
# the module itself (see data/web/page.js). The page's content policy lets
# no script make code from text, and the module's script never needs to.
set(VELMORA_WEB_LINK_OPTIONS
  -sASYNCIFY
  -sDYNAMIC_EXECUTION=0
  -sENVIRONMENT=web
  -sEXIT_RUNTIME=0
  -sALLOW_MEMORY_GROWTH=0
  -sINITIAL_MEMORY=33554432)

set(VELMORA_SITE "${CMAKE_BINARY_DIR}/site")
set_target_properties(velmora PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY "${VELMORA_SITE}"
  CXX_LINKER_LAUNCHER "${VELMORA_WEB_LINKER_LAUNCHER}")
target_link_options(velmora PRIVATE ${VELMORA_WEB_LINK_OPTIONS})

# The page for a module in FOLDER, with its script, style and favicon:
# SCRIPT is the name of the module's script, without ".js".
function(velmora_web_page folder script)
  set(VELMORA_WEB_SCRIPT ${script})
  configure_file("${PROJECT_SOURCE_DIR}/data/web/index.html" "${folder}/index.html" @ONLY)
  foreach(file page.js page.css)
    configure_file("${PROJECT_SOURCE_DIR}/data/web/${file}" "${folder}/${file}" COPYONLY)
  endforeach()
  configure_file("${PROJECT_SOURCE_DIR}/data/velmora.ico" "${folder}/favicon.ico" COPYONLY)
endfunction()
velmora_web_page("${VELMORA_SITE}" velmora)

# Packed the same way every time, each file with the source's time.
set(VELMORA_WEB_ZIP "${CMAKE_BINARY_DIR}/velmora-web.zip")
set(page_files index.html page.js page.css favicon.ico)
set(site_files ${page_files} velmora.js velmora.wasm)
list(TRANSFORM page_files PREPEND "${VELMORA_SITE}/")
list(TRANSFORM site_files PREPEND "${VELMORA_SITE}/")
add_custom_command(OUTPUT "${VELMORA_WEB_ZIP}"
  COMMAND sh "${PROJECT_SOURCE_DIR}/scripts/pack-zip.sh" "${VELMORA_WEB_ZIP}" "${VELMORA_SOURCE_DATE_EPOCH}" ${site_files}
  DEPENDS velmora ${page_files}
          "${PROJECT_SOURCE_DIR}/scripts/pack-zip.sh" "${VELMORA_SOURCE_DATE_FILE}"
  COMMENT "Packing ${VELMORA_WEB_ZIP}"
  VERBATIM)
add_custom_target(velmora_web_zip ALL DEPENDS "${VELMORA_WEB_ZIP}")

# `make bench-web`: a page that only presents an unchanged full frame, with
# the program's own yielding, to measure the program's page against.
if(VELMORA_BENCH)
  set(bench_site "${CMAKE_BINARY_DIR}/bench-site")
  add_executable(velmora_present_only bench/web_present_only.cpp)
  target_link_libraries(velmora_present_only PRIVATE velmora_sdl)
  set_target_properties(velmora_present_only PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY "${bench_site}"
    CXX_LINKER_LAUNCHER "${VELMORA_WEB_LINKER_LAUNCHER}")
  target_link_options(velmora_present_only PRIVATE ${VELMORA_WEB_LINK_OPTIONS})
  velmora_web_page("${bench_site}" velmora_present_only)
endif()
