// The executable of the host whose streams and codecs live in a library of
// its own (host_kinds.cpp built with ROWPACK_HOST_IN_LIBRARY).

#if defined(_WIN32)
extern "C" __declspec(dllimport) int rowpackHostRun();
#else
extern "C" int rowpackHostRun();
#endif

int main() { return rowpackHostRun(); }
