#pragma once

// The window callbacks the execution driver installs: each turns the raw GLFW input into the engine's event
// record and hands it to the application object found through the window's user pointer.

#include "TsApi.h"

struct GLFWwindow;

// The engine key number of a GLFW key, or -1 for a key without one.
TS_API int KeyCodeFromGlfw(int glfwKey);
// The input phase of a GLFW action (press 1, release 2, repeat 4), -1 for any other.
TS_API int InputPhaseFromGlfw(int action);

void GLFWErrorCallback(int code, const char* description);
void GLFWMouseButtonCallback(GLFWwindow* window, int button, int action, int mods);
void GLFWCursorPosCallback(GLFWwindow* window, double x, double y);
void GLFWScrollCallback(GLFWwindow* window, double xOffset, double yOffset);
void GLFWKeyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
void GLFWCharCallback(GLFWwindow* window, unsigned int codePoint);
void GLFWIconifyCallback(GLFWwindow* window, int iconified);
void GLFWDropCallback(GLFWwindow* window, int count, const char** paths);
void GLFWCloseToBackgroundCallback(GLFWwindow* window);
