# Warnings are errors for the project's own code (not for third-party headers,
# which come in as system includes).
add_compile_options(-Wall -Wextra -Werror)
