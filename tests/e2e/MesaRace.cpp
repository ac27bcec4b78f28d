// What the thread sanitizer's suppressions of Mesa (cmake/TsanOptions.cpp) hide and what
// they must not: OpenGL through Mesa's software renderer, on an X server.
//   mesa_race draw   frames drawn through Mesa's worker threads: nothing of ours races;
//                    ends with 0 (a report ends it with the sanitizer's 66)
//   mesa_race race   a race of ours through a Mesa call: Mesa calls our debug-output
//                    callback, which writes a counter a thread of ours has written just
//                    before, unordered; the sanitizer must report it (exit 66); ends with
//                    0 when it did not, 1 when Mesa never called the callback
// Either ends with 77 when Mesa's renderer cannot be had here (no GL context, or not
// Mesa's), naming why.
#include <SDL.h>
#include <SDL_opengl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr int kSkip = 77;

// Written without a lock by the callback and by the racing thread: the race on purpose.
long g_messagesSeen = 0;
// How often Mesa called the callback.
std::atomic<long> g_calls{0};

void APIENTRY countDebugMessage(GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar*, const void*)
{
    ++g_messagesSeen;
    g_calls.fetch_add(1, std::memory_order_relaxed);
}

bool mesaRendererLoaded()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("swrast_dri.so") != std::string::npos)
            return true;
    return false;
}

int skip(const char* why)
{
    std::printf("skipped: %s\n", why);
    return kSkip;
}

// An OpenGL function as SDL's loader of the library finds it (the program links no GL).
template <class F>
F gl(const char* name)
{
    return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

int drawFrames(SDL_Window* window)
{
    const auto viewport = gl<void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei)>("glViewport");
    const auto clearColor = gl<void(APIENTRY*)(GLfloat, GLfloat, GLfloat, GLfloat)>("glClearColor");
    const auto clear = gl<void(APIENTRY*)(GLbitfield)>("glClear");
    const auto begin = gl<void(APIENTRY*)(GLenum)>("glBegin");
    const auto colour = gl<void(APIENTRY*)(GLfloat, GLfloat, GLfloat)>("glColor3f");
    const auto vertex = gl<void(APIENTRY*)(GLfloat, GLfloat)>("glVertex2f");
    const auto end = gl<void(APIENTRY*)()>("glEnd");
    const auto finish = gl<void(APIENTRY*)()>("glFinish");
    if (!viewport || !clearColor || !clear || !begin || !colour || !vertex || !end || !finish)
        return skip("the GL context lacks the functions of OpenGL 1.1");
    // Whole-window triangles keep the renderer's worker threads busy on every frame.
    for (int frame = 0; frame < 60; ++frame) {
        viewport(0, 0, 640, 480);
        clearColor(0.1f * (frame % 10), 0.2f, 0.3f, 1.0f);
        clear(GL_COLOR_BUFFER_BIT);
        begin(GL_TRIANGLES);
        for (int i = 0; i < 50; ++i) {
            colour(i / 50.0f, 0.5f, 1.0f - i / 50.0f);
            vertex(-1.0f, -1.0f);
            vertex(1.0f, -1.0f + i / 25.0f);
            vertex(-1.0f + i / 25.0f, 1.0f);
        }
        end();
        SDL_GL_SwapWindow(window);
    }
    finish();
    std::printf("drew 60 frames through Mesa\n");
    return 0;
}

int raceThroughMesa()
{
    const auto callback = gl<PFNGLDEBUGMESSAGECALLBACKPROC>("glDebugMessageCallback");
    const auto insert = gl<PFNGLDEBUGMESSAGEINSERTPROC>("glDebugMessageInsert");
    const auto enable = gl<void(APIENTRY*)(GLenum)>("glEnable");
    if (!callback || !insert || !enable)
        return skip("the GL context has no debug output");
    enable(GL_DEBUG_OUTPUT);
    enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    callback(countDebugMessage, nullptr);
    // Our write on a thread of our own, then the callback's through Mesa, for certain on
    // every run however busy the machine: the flags that make them meet are relaxed, which
    // orders nothing for the sanitizer, so the two writes stay unordered.
    std::atomic<bool> written{false};
    std::atomic<bool> done{false};
    std::thread other([&written, &done] {
        g_messagesSeen = 0;
        written.store(true, std::memory_order_relaxed);
        while (!done.load(std::memory_order_relaxed))
            std::this_thread::yield();
    });
    // A thread that does not start in a minute means a machine that cannot run the test.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!written.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    const bool met = written.load(std::memory_order_relaxed);
    static const char message[] = "a marker";
    if (met)
        insert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 1, GL_DEBUG_SEVERITY_NOTIFICATION, -1, message);
    done.store(true, std::memory_order_relaxed);
    other.join();
    if (!met) {
        std::printf("the racing thread did not write within a minute\n");
        return 1;
    }
    if (g_calls.load() == 0) {
        std::printf("Mesa never called the debug-output callback\n");
        return 1;
    }
    std::printf("no report of the race through Mesa (the callback ran %ld times)\n", g_calls.load());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "draw" && mode != "race") {
        std::fprintf(stderr, "usage: mesa_race draw|race\n");
        return 2;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return skip(SDL_GetError());
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    if (mode == "race")
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
    SDL_Window* window = SDL_CreateWindow("mesa_race", 0, 0, 640, 480, SDL_WINDOW_OPENGL);
    if (!window)
        return skip(SDL_GetError());
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context)
        return skip(SDL_GetError());
    if (!mesaRendererLoaded())
        return skip("the GL context is not Mesa's software renderer (swrast_dri.so)");
    const int result = mode == "draw" ? drawFrames(window) : raceThroughMesa();
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return result;
}
