# Warnings are errors in every build, for our own code only: imported targets
# bring their include directories in as system headers.
function(vitrova_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Wunused -Woverloaded-virtual
    -Wimplicit-fallthrough -Werror
    # Options structs are filled with designated initialisers that name only
    # what differs from the defaults.
    -Wno-missing-field-initializers)
endfunction()
