// Preloaded into a program under test (LD_PRELOAD): the threads the
// operation queue starts for the workers cannot be created (pthread_create
// answers EAGAIN, as when the process is out of threads), while every other
// thread (the toolkit's, the signal listener, the hand-over channel) starts
// as usual, so the program reaches its "cannot allocate threads" road.
//
// KV_FAIL_THREADS_OF, when set, names the code whose threads fail instead
// (a part of its name: "stop_signal_listener", "instance_channel"); set but
// empty, every thread started through std::thread fails, as when the process
// is out of threads from the start (the toolkit's own threads, started
// without std::thread, still start).
//
// A std::thread hands pthread_create the library's one start routine and its
// state object, whose dynamic type names the code that made the thread. The
// routine is learnt from a std::thread started here when the library loads.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <typeinfo>

namespace {

using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using start_fn = void* (*)(void*);

create_fn real_create()
{
    static const create_fn real = reinterpret_cast<create_fn>(::dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

start_fn g_std_thread_routine = nullptr;
bool g_learning = false;
std::string g_failing_maker = "operation_queue";

struct learn_routine {
    learn_routine()
    {
        if (const char* maker = std::getenv("KV_FAIL_THREADS_OF"))
            g_failing_maker = maker;
        g_learning = true;
        std::thread([] {}).join();
        g_learning = false;
    }
} g_learn;

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    if (g_learning) {
        g_std_thread_routine = start;
    } else if (g_std_thread_routine && start == g_std_thread_routine && arg) {
        const char* made_by = typeid(*static_cast<std::thread::_State*>(arg)).name();
        if (std::strstr(made_by, g_failing_maker.c_str()))
            return EAGAIN;
    }
    return real_create()(thread, attr, start, arg);
}
