# Checks a manual page: groff formats it without a single warning, and every option that the
# program's --help lists is documented in it and offered by the bash completion.
# Takes -DPAGE=... and -DGROFF=... (fails, naming the package, when groff was not found),
# -DPROGRAM=... (the program whose --help to compare against) and -DCOMPLETION=... (its bash
# completion file).
file(READ "${PAGE}" page)

if(NOT GROFF)
  message(FATAL_ERROR "groff not found: install Debian's groff-base package "
    "(tools/install-deps.sh test), then configure again")
else()
  execute_process(COMMAND "${GROFF}" -man -ww -z -Tutf8 "${PAGE}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "groff -ww finds fault with ${PAGE} (${result}):\n${output}")
  endif()
endif()

if(NOT PROGRAM)
  return()
endif()
execute_process(COMMAND "${PROGRAM}" --help
  RESULT_VARIABLE result OUTPUT_VARIABLE help ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${result}):\n${error}")
endif()
# An option is a '-' or "--" and a letter, after a blank, '[', '|' or ',', as the usage line and
# the option list write them; "byte-order" or "A-Z" are not options. The brackets go first: in a
# CMake list they would hold elements together.
string(REGEX REPLACE "[][|,]" " " help_words "${help}")
string(REGEX MATCHALL "[ \n]--?[a-z][a-z-]*" options "${help_words}")
list(TRANSFORM options STRIP)
list(REMOVE_DUPLICATES options)
if(NOT options)
  message(FATAL_ERROR "no option found in the output of ${PROGRAM} --help:\n${help}")
endif()

# In roff a minus sign is written "\-".
string(REPLACE "\\-" "-" page_text "${page}")
set(completion_text "")
if(COMPLETION)
  file(READ "${COMPLETION}" completion_text)
endif()
set(missing "")
foreach(option IN LISTS options)
  set(alone "(^|[^a-z-])${option}([^a-z-]|$)")
  if(NOT page_text MATCHES "${alone}")
    list(APPEND missing "${option} (manual page)")
  endif()
  if(COMPLETION AND NOT completion_text MATCHES "${alone}")
    list(APPEND missing "${option} (bash completion)")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "options of ${PROGRAM} --help that are not documented:\n  ${missing}")
endif()
