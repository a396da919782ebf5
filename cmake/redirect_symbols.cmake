# Copies an archive with some of its calls renamed, and fails when a name to rename is not
# called in it: objcopy's --redefine-sym leaves an absent name alone without a word, and the
# program's own version would then silently never be reached.
#
#   cmake -DOBJCOPY=… -DNM=… -DINPUT=libx.a -DOUTPUT=copy.a -DRENAMES="old=new;old2=new2"
#         -P redirect_symbols.cmake
foreach(required IN ITEMS OBJCOPY NM INPUT OUTPUT RENAMES)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "redirect_symbols.cmake needs -D${required}=…")
  endif()
endforeach()

set(arguments "")
foreach(rename IN LISTS RENAMES)
  list(APPEND arguments --redefine-sym ${rename})
endforeach()
execute_process(COMMAND ${OBJCOPY} ${arguments} ${INPUT} ${OUTPUT}.tmp
                RESULT_VARIABLE copied ERROR_VARIABLE copy_error)
if(NOT copied EQUAL 0)
  message(FATAL_ERROR "objcopy could not copy ${INPUT}: ${copy_error}")
endif()

# Each new name must now be called from the copy, and the old one from nowhere in it.
execute_process(COMMAND ${NM} --undefined-only ${OUTPUT}.tmp
                OUTPUT_VARIABLE undefined RESULT_VARIABLE listed ERROR_QUIET)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "nm could not list the calls of ${OUTPUT}.tmp")
endif()
foreach(rename IN LISTS RENAMES)
  string(REPLACE "=" ";" names ${rename})
  list(GET names 0 old_name)
  list(GET names 1 new_name)
  if(NOT undefined MATCHES " U ${new_name}\n")
    file(REMOVE ${OUTPUT}.tmp)
    message(FATAL_ERROR "${INPUT} has no call to ${old_name}: renaming it to ${new_name} "
                        "would change nothing. A libgit2 that no longer calls it needs no "
                        "redirection (see cmake/libgit2_linking.cmake).")
  endif()
  if(undefined MATCHES " U ${old_name}\n")
    file(REMOVE ${OUTPUT}.tmp)
    message(FATAL_ERROR "a call to ${old_name} in ${INPUT} was left as it was")
  endif()
endforeach()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
