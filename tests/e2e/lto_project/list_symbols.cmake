# Writes the symbols of LIBRARY, as NM lists them, to OUTPUT.
execute_process(COMMAND ${NM} ${LIBRARY}
                OUTPUT_FILE ${OUTPUT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${LIBRARY} failed: ${status}")
endif()
