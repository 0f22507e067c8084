// A shared library without the component factory.
extern "C" int korvel_test_otra() { return 7; }
