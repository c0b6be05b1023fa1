# Run as a script (cmake -P) at build time: writes the usage text of kelvara-cli to a file (the
# manual's chapter on kelvara-cli inserts it).   -DCLI=<kelvara-cli> -DOUT=<file>
execute_process(COMMAND ${CLI} --help OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${CLI} --help failed (${_rc})")
endif()
file(RENAME ${OUT}.tmp ${OUT})
