# The driver tests run the vantrel-cmd program.
add_dependencies(${target} vantrel-cmd)
