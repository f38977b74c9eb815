target_sources(app_core PRIVATE
  extract/extractor.h
  extract/prompt.cpp
  extract/extraction_text.cpp
  extract/extraction_json.cpp
  extract/model_asset.cpp
  extract/penalised_greedy.cpp
  extract/llama_runtime.cpp
  extract/ondevice_extractor.cpp
  app_state_extraction.cpp
  app_state_sample.cpp
  extract/due_date.cpp
)
