# The prefix of the cross tools: one setting for both halves of the build.
# The cross half compiles and links with them; the host half's tools and
# tests call them at run time.
set(CORVANE_CROSS_PREFIX mipsel-linux-gnu- CACHE STRING "prefix of the cross tools")
