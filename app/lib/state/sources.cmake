# The state the screens bind to: the root and the parts it hands out.
target_sources(app_core PRIVATE
  state/settings_keys.h
  state/sync_run.h
  state/state_context.h
  state/backends.cpp
  state/account_session.cpp
  state/mail_lists.cpp
  state/extraction_queue.cpp
  state/sync_controller.cpp
  state/sync_fetch.cpp
  state/live_update.cpp
  state/live_controller.cpp
  state/sample_inbox.cpp
  state/app_state.cpp
)
