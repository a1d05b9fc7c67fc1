# Run by CPack between staging the install under /usr and packing it: what
# only the Debian package has. Debian keeps games in /usr/games, not
# /usr/bin; its packages carry binaries stripped the way its own tools strip
# them, the compiler's notes (.comment, .note) included, which a plain strip
# leaves; and lintian reads the package's own notes on its findings from
# share/lintian/overrides.
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(program "${staged}/games/velmora")
file(MAKE_DIRECTORY "${staged}/games")
file(RENAME "${staged}/${CPACK_VELMORA_BINDIR}/velmora" "${program}")
file(GLOB left "${staged}/${CPACK_VELMORA_BINDIR}/*")
if(NOT left)
  file(REMOVE_RECURSE "${staged}/${CPACK_VELMORA_BINDIR}")
endif()
execute_process(COMMAND "${CPACK_VELMORA_STRIP}" --remove-section=.comment --remove-section=.note --strip-unneeded
                        "${program}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not strip ${program}")
endif()

file(MAKE_DIRECTORY "${staged}/share/lintian/overrides")
file(COPY_FILE "${CPACK_VELMORA_SOURCE_DIR}/data/lintian-overrides" "${staged}/share/lintian/overrides/velmora")
