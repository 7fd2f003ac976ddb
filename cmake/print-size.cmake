# Prints the size of the built executable (it is linked stripped in release builds).
file(SIZE "${FILE}" zx_size)
get_filename_component(zx_name "${FILE}" NAME)
message(STATUS "${zx_name}: ${zx_size} bytes")
