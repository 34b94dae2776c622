# The documents that Debian expects in a package beside the programs: the
# copyright file, the changelog in Debian's format, and gzip-compressed files
# as its policy wants them. Used by Packaging.cmake when CMake configures.

find_program(FGRID2REH_GZIP gzip REQUIRED)

# SOURCE compressed into TARGET with gzip -9n: the best compression, and no
# name or time stamp inside, so the same source makes the same bytes.
function(fgrid2reh_gzip source target)
  execute_process(COMMAND ${FGRID2REH_GZIP} -9nc ${source}
                  OUTPUT_FILE ${target}
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# The copyright file in Debian's machine-readable format: the project's
# LICENSE, the MIT licence, which Debian calls Expat, its text indented as the
# format wants it (a blank line as " .").
function(fgrid2reh_debian_copyright license maintainer target)
  file(STRINGS ${license} lines)
  set(text "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      string(APPEND text " .\n")
    else()
      string(APPEND text " ${line}\n")
    endif()
  endforeach()
  string(CONCAT text
         "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
         "Upstream-Name: fgrid2reh\n"
         "Upstream-Contact: ${maintainer}\n"
         "\n"
         "Files: *\n"
         "Copyright: 2026 the fgrid2reh developers\n"
         "License: Expat\n"
         "${text}")
  file(WRITE ${target} "${text}")
endfunction()

# RFC 5322 date at noon UTC of YEAR-MONTH-DAY, as Debian's changelog trailer
# wants it: "Wed, 16 Dec 2026 12:00:00 +0000".
function(fgrid2reh_rfc_date year month day out)
  # Zeller's congruence for the weekday; January and February count as the
  # 13th and 14th month of the year before.
  math(EXPR m "${month}")
  math(EXPR y "${year}")
  math(EXPR d "${day}")
  if(m LESS 3)
    math(EXPR m "${m} + 12")
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${d} + (13 * (${m} + 1)) / 5 + ${y} % 100 + (${y} % 100) / 4 + (${y} / 100) / 4 + 5 * (${y} / 100)) % 7")
  set(weekdays Sat Sun Mon Tue Wed Thu Fri)
  list(GET weekdays ${weekday} weekday_name)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR month_index "${month} - 1")
  list(GET months ${month_index} month_name)
  math(EXPR day_number "${day}")
  set(${out} "${weekday_name}, ${day_number} ${month_name} ${year} 12:00:00 +0000" PARENT_SCOPE)
endfunction()

# Debian's changelog made from the project's CHANGELOG.md: one entry per
# section headed "## VERSION (YYYY-MM-DD)", newest first as there, each
# paragraph and bullet of it one item, its lines kept as they are wrapped.
# Sections with any other heading (such as one for changes not yet released)
# are left out. The newest entry should carry VERSION, the package's version.
function(fgrid2reh_debian_changelog markdown maintainer version target)
  file(READ ${markdown} text)
  # Lines as a CMake list: semicolons and brackets would split or join them.
  string(REPLACE ";" "@SEMICOLON@" text "${text}")
  string(REPLACE "[" "@OPEN@" text "${text}")
  string(REPLACE "]" "@CLOSE@" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(result "")
  set(entry "")
  set(in_entry FALSE)
  set(in_item FALSE)
  set(newest "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#")
      if(in_entry)
        string(APPEND result "${entry}\n -- ${maintainer}  ${date}\n\n")
      endif()
      set(in_entry FALSE)
      set(in_item FALSE)
      if(line MATCHES "^## ([0-9][0-9A-Za-z.+~]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
        set(entry_version ${CMAKE_MATCH_1})
        fgrid2reh_rfc_date(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} date)
        if(newest STREQUAL "")
          set(newest ${entry_version})
        endif()
        set(entry "fgrid2reh (${entry_version}) unstable; urgency=medium\n\n")
        set(in_entry TRUE)
      endif()
    elseif(NOT in_entry)
    elseif(line MATCHES "^[ \t]*$")
      set(in_item FALSE)
    elseif(line MATCHES "^- (.*)$")
      string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
      set(in_item TRUE)
    else()
      string(STRIP "${line}" words)
      if(in_item)
        string(APPEND entry "    ${words}\n")
      else()
        string(APPEND entry "  * ${words}\n")
        set(in_item TRUE)
      endif()
    endif()
  endforeach()
  if(in_entry)
    string(APPEND result "${entry}\n -- ${maintainer}  ${date}\n")
  endif()
  string(STRIP "${result}" result)
  if(NOT newest STREQUAL version)
    # A warning, not an error, so that a version raised before its changelog
    # entry is written still builds; the package test refuses such a package.
    message(WARNING "${markdown}: the newest dated section is '${newest}', "
                    "the project's version ${version}: head a section '## ${version} (YYYY-MM-DD)'")
  endif()

  string(REPLACE "@SEMICOLON@" ";" result "${result}")
  string(REPLACE "@OPEN@" "[" result "${result}")
  string(REPLACE "@CLOSE@" "]" result "${result}")
  file(WRITE ${target} "${result}\n")
endfunction()
