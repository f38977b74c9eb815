# The HTTP facility shared by the sign-in flow and the REST mail sources.
target_sources(app_core PRIVATE
  net/http.h
  net/http.cpp
)
