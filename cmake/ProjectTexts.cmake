# The texts that carry the program's version, date and copyright: the
# manual page and the AppStream entry. Each is written from a template in
# data/ with the values kept once, in CMakeLists.txt (version, release date)
# and in LICENSE (copyright).

# The time a build stamps on what it makes (the manual page's date, the
# times of the files in the Windows and browser zips), so that the same
# source always gives the same bytes: SOURCE_DATE_EPOCH when it is set (the
# Makefile sets it to the commit's time, dpkg-buildpackage to the Debian
# changelog's), else midnight UTC of the release date. Sets EPOCH_VAR to
# the seconds and DATE_VAR to the UTC day, as YYYY-MM-DD.
function(velmora_source_date release_date epoch_var date_var)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    if(NOT epoch MATCHES "^[0-9]+$")
      message(FATAL_ERROR "SOURCE_DATE_EPOCH is '${epoch}', not a number of seconds since 1970")
    endif()
    # string(TIMESTAMP) reads SOURCE_DATE_EPOCH itself.
    string(TIMESTAMP date "%Y-%m-%d" UTC)
  else()
    if(NOT release_date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
      message(FATAL_ERROR "release date '${release_date}' is not YYYY-MM-DD")
    endif()
    # Days since 1970-01-01 of a civil date, counted in years from March.
    set(y ${CMAKE_MATCH_1})
    math(EXPR m "${CMAKE_MATCH_2} + 0")
    math(EXPR d "${CMAKE_MATCH_3} + 0")
    if(m LESS_EQUAL 2)
      math(EXPR y "${y} - 1")
      math(EXPR m "${m} + 9")
    else()
      math(EXPR m "${m} - 3")
    endif()
    math(EXPR days "${y} * 365 + ${y} / 4 - ${y} / 100 + ${y} / 400 + (153 * ${m} + 2) / 5 + ${d} - 1 - 719468")
    math(EXPR epoch "${days} * 86400")
    set(date "${release_date}")
  endif()
  set(${epoch_var} "${epoch}" PARENT_SCOPE)
  set(${date_var} "${date}" PARENT_SCOPE)
endfunction()

# The copyright line of LICENSE ("2026 The Velmora developers"), which the
# manual page gives.
function(velmora_read_copyright licence_file copyright_var)
  file(READ "${licence_file}" licence)
  if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n")
    message(FATAL_ERROR "${licence_file} has no 'Copyright (c) ...' line")
  endif()
  set(${copyright_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# Man pages and changelogs go in packages compressed as Debian wants them:
# gzip at its best, with no file name or time inside, so builds repeat.
function(velmora_gzip input output)
  find_program(VELMORA_GZIP gzip REQUIRED)
  execute_process(COMMAND "${VELMORA_GZIP}" -9 -n -c "${input}" OUTPUT_FILE "${output}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${input}")
  endif()
endfunction()
