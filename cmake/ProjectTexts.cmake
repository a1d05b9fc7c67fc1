# The texts that carry the program's version, release date and copyright:
# the manual page, the AppStream entry and the Debian copyright and
# changelog files. Each is written from a template in data/ with the values
# kept once, in CMakeLists.txt (version, date) and in LICENSE (copyright and
# licence text).

# "Tue, 22 Dec 2026 00:00:00 +0000" for an ISO date, as Debian changelogs
# want it; the weekday by Sakamoto's method.
function(velmora_rfc2822_date iso_date out_var)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" matched "${iso_date}")
  if(NOT matched)
    message(FATAL_ERROR "release date '${iso_date}' is not YYYY-MM-DD")
  endif()
  set(year ${CMAKE_MATCH_1})
  set(day_text ${CMAKE_MATCH_3})
  math(EXPR month "${CMAKE_MATCH_2} + 0")
  math(EXPR day "${CMAKE_MATCH_3} + 0")
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(day_names Sun Mon Tue Wed Thu Fri Sat)
  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET day_names ${weekday} day_name)
  list(GET month_names ${index} month_name)
  set(${out_var} "${day_name}, ${day_text} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# The copyright line of LICENSE ("2026 The Velmora developers") and its
# licence text, from the permission notice on, indented the way a Debian
# copyright file wants it (one space, " ." for an empty line).
function(velmora_read_licence licence_file copyright_var text_var)
  file(READ "${licence_file}" licence)
  if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "${licence_file} has no 'Copyright (c) ...' line followed by the licence")
  endif()
  set(copyright "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${copyright_var} "${copyright}" PARENT_SCOPE)
  set(${text_var} " ${text}" PARENT_SCOPE)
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
