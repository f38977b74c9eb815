target_sources(app_core PRIVATE
  extract/extractor.h
  extract/prompt.cpp
  extract/extraction_text.cpp
  extract/extraction_json.cpp
  extract/model_asset.cpp
  extract/model_check.cpp
  extract/penalised_greedy.cpp
  extract/llama_runtime.cpp
  extract/ondevice_extractor.cpp
  extract/due_date.cpp
)
set_property(SOURCE extract/model_asset.cpp APPEND PROPERTY COMPILE_DEFINITIONS MORVELL_BUILD_DIR="${CMAKE_BINARY_DIR}")
