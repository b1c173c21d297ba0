#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/fonts.hpp"
#include "app/ui.hpp"

namespace sortbay {

namespace {

constexpr int WIDTH = 720;
constexpr int HEIGHT = 560;
constexpr int MIN_WIDTH = 520;
constexpr int MIN_HEIGHT = 380;
constexpr float FONT_POINTS = 14.0f;
// Frames drawn after anything woke the loop, so that what the input changed (a hover,
// a click's result, a closed popup) is on screen before the loop sleeps again.
constexpr int SETTLE_FRAMES = 3;

std::string last_glfw_error = "unknown error";
bool scale_changed = false;

void remember_glfw_error(int, const char* description) {
    last_glfw_error = description != nullptr ? description : "unknown error";
}

ui::KeyMods key_mods(int mods) {
    return ui::KeyMods{.ctrl = (mods & GLFW_MOD_CONTROL) != 0,
                       .shift = (mods & GLFW_MOD_SHIFT) != 0,
                       .alt = (mods & GLFW_MOD_ALT) != 0,
                       .super = (mods & GLFW_MOD_SUPER) != 0};
}

// Keys, characters, clicks and the focus go through the layer's queue rather than straight
// into the toolkit (as the backend's own callbacks would put them), so that none is lost or
// reordered while a frame is busy. The window system's auto-repeat is left out: the toolkit
// repeats a held key itself.
void on_key(GLFWwindow*, int key, int, int action, int mods) {
    if (action == GLFW_REPEAT) {
        return;
    }
    ui::queue_key(key, action == GLFW_PRESS, key_mods(mods), glfwGetTime());
}

void on_character(GLFWwindow*, unsigned int character) {
    ui::queue_character(character, glfwGetTime());
}

void on_focus(GLFWwindow*, int focused) {
    ui::queue_focus(focused != 0, glfwGetTime());
}

// The pointer as the window system reported it last, in the order of its events: where a
// click that is still queued was made, which asking for the pointer now would not tell.
std::optional<ImVec2> pointer;

void on_cursor_pos(GLFWwindow*, double x, double y) {
    pointer = ImVec2(static_cast<float>(x), static_cast<float>(y));
}

// Clicks are queued with the keys, in place of the backend's callback, which would hand a
// click to the next frame ahead of keys typed before it.
void on_mouse_button(GLFWwindow* window, int button, int action, int mods) {
    if (!pointer) {
        double x = 0.0;
        double y = 0.0;
        glfwGetCursorPos(window, &x, &y);
        pointer = ImVec2(static_cast<float>(x), static_cast<float>(y));
    }
    ui::queue_mouse_button(button, action == GLFW_PRESS, key_mods(mods), pointer->x, pointer->y, glfwGetTime());
}

void on_content_scale(GLFWwindow*, float, float) {
    scale_changed = true;
}

int points_to_pixels(int points, float scale) {
    return static_cast<int>(static_cast<float>(points) * scale + 0.5f);
}

// Theme, fonts and the minimum size, all at the window's content scale.
void apply_scale(GLFWwindow* window, bool upload) {
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    glfwGetWindowContentScale(window, &scale_x, &scale_y);
    ui::set_scale(scale_y);
    ui::apply_theme();
    load_fonts(FONT_POINTS * ui::scale());
    if (upload) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    glfwSetWindowSizeLimits(window, points_to_pixels(MIN_WIDTH, ui::scale()), points_to_pixels(MIN_HEIGHT, ui::scale()),
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
}

// True when the frame handed the toolkit queued input.
bool draw_frame(GLFWwindow* window, App& app) {
    if (scale_changed) {
        scale_changed = false;
        apply_scale(window, true);
    }
    if (rebuild_fonts_if_needed()) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    const bool input_handed = ui::feed_input(glfwGetTime());
    ImGui::NewFrame();
    update(app);
    ImGui::Render();

    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    if (width == 0 || height == 0) {
        return input_handed;  // minimised: the frame ran, there is nothing to show
    }
    glViewport(0, 0, width, height);
    const ImVec4 clear = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    return input_handed;
}

void run_loop(GLFWwindow* window) {
    App app = make_app();
    int settle = SETTLE_FRAMES;
    std::optional<double> repaint_within;
    while (!glfwWindowShouldClose(window)) {
        // Input still queued is drawn at once, a frame each until the queue is empty.
        if (settle > 0 || ui::input_pending()) {
            glfwPollEvents();
            settle = std::max(settle - 1, 0);
        } else {
            if (repaint_within) {
                glfwWaitEventsTimeout(*repaint_within);
            } else {
                glfwWaitEvents();
            }
            settle = SETTLE_FRAMES;
        }
        if (draw_frame(window, app)) {
            settle = SETTLE_FRAMES;
        }
        repaint_within = ui::take_repaint_request();
    }
}

}  // namespace

int run_window() {
    glfwSetErrorCallback(remember_glfw_error);
    if (glfwInit() == GLFW_FALSE) {
        std::fprintf(stderr, "Sortbay: the window could not be opened: %s\n", last_glfw_error.c_str());
        return 0;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "sortbay");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "sortbay");
    GLFWwindow* window = glfwCreateWindow(WIDTH, HEIGHT, "Sortbay", nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "Sortbay: the window could not be opened: %s\n", last_glfw_error.c_str());
        glfwTerminate();
        return 0;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Nothing kept between runs (settings and the run log are the program's own files), and no
    // blinking cursor that would wake the loop while a text field has the keyboard.
    ui::configure_context();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_character);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetCursorPosCallback(window, on_cursor_pos);
    glfwSetMouseButtonCallback(window, on_mouse_button);
    glfwSetWindowContentScaleCallback(window, on_content_scale);
    ImGui_ImplOpenGL3_Init("#version 130");
    apply_scale(window, false);

    run_loop(window);

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}

}  // namespace sortbay

// What the program calls once it has loaded this module.
extern "C" __attribute__((visibility("default"))) int sortbay_run_window() {
    return sortbay::run_window();
}
