# The driver tests run the vantrel-cmd program.
add_dependencies(${target} vantrel-cmd)
# The windowed program's exported symbols are checked too.
if(TARGET vantrel)
  add_dependencies(${target} vantrel)
endif()
