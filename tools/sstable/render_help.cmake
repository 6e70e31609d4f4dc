# Writes the man page and the bash completion script that the sstable
# program renders from its help text:
#   cmake -DTOOL=PATH -DMAN_PAGE=PATH -DCOMPLETION=PATH -P render_help.cmake
foreach(pair "--man;${MAN_PAGE}" "--bash-completion;${COMPLETION}")
  list(GET pair 0 option)
  list(GET pair 1 output)
  execute_process(COMMAND ${TOOL} help ${option}
    OUTPUT_FILE ${output}.tmp RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    file(REMOVE ${output}.tmp)
    message(FATAL_ERROR "${TOOL} help ${option} failed (${result}): ${errors}")
  endif()
  file(RENAME ${output}.tmp ${output})
endforeach()
