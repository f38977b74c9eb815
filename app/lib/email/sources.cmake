target_sources(app_core PRIVATE
  email/email_source.h
  email/stored_messages.h
  email/normalize.cpp
)
# The IMAP source and the REST sources (with the HTTP facility) list their own files.
include(email/imap.cmake)
include(email/rest.cmake)
