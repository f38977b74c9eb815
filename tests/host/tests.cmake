# The start sequence as the program runs it; loads the tiny model as the shipped one.
morvell_test(test_startup MAIN host/test_startup.cpp LIBS morvell_startup Qt6::Quick LOCKS model)
