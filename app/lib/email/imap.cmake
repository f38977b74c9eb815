# The IMAP source, its small client and the MIME decoding it relies on.
target_sources(app_core PRIVATE
  email/imap_syntax.cpp
  email/imap_response.cpp
  email/imap_client.cpp
  email/imap_mime.cpp
  email/imap_message.cpp
  email/imap_server.cpp
  email/imap_source.cpp
)
