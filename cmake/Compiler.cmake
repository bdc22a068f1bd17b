# What g++ 12 gets wrong about asio's coroutines, in one place.
#
# -Wmismatched-new-delete: once g++ 12 inlines the allocation of an asio::awaitable
# frame it reports the frame as freed by a mismatched delete, although both sides are
# asio's own frame operators. A false positive; every target that writes coroutines
# (the provider and app libraries, the test support and the test programs) compiles
# without that warning.
#
# Temporaries in a co_await expression: g++ 12 destroys a prvalue made inside a
# co_await expression (a capturing lambda, a brace list of pairs, a conditional
# expression's operand) twice. No option turns that off, so such values are named
# objects before the co_await; the code marks each place with "Named, not a temporary
# inside co_await".
function(ternik_coroutine_frames target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
  endif()
endfunction()

# Debug information. Full -g makes one object of the application core or the views
# 2.3-2.7 GB to compile and about 100 MB on disk; line tables alone (-g1) keep
# backtraces and profiles readable with file and line, at about half the memory and
# time. TERNIK_DEBUG_INFO=full brings back variables and types for a debugger.
set(TERNIK_DEBUG_INFO "lines" CACHE STRING "Debug information: lines or full")
set_property(CACHE TERNIK_DEBUG_INFO PROPERTY STRINGS lines full)
if(TERNIK_DEBUG_INFO STREQUAL "lines" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()
