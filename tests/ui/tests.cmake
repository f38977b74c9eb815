# The screens: their rules, list models, views, the safe form of e-mail HTML and screenshots.
# Views run on the offscreen platform with the Material style.
morvell_test(test_ui_text MAIN ui/test_ui_text.cpp LIBS App)
target_include_directories(test_ui_text PRIVATE ${MORVELL_SOURCE_DIR}/app/lib/ui)
morvell_test(test_ui_views MAIN ui/test_ui_views.cpp LIBS App Qt6::Quick Qt6::QuickControls2)
