#include "app/scene_graph.h"

#include <QByteArray>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <array>

namespace quillon {

namespace {

// Names in GL_RENDERER of OpenGL implementations that draw with the processor.
constexpr std::array software_renderers = {"llvmpipe",    "softpipe",
                                           "SwiftShader", "Software Rasterizer",
                                           "GDI Generic", "Microsoft Basic Render Driver"};

// True when OpenGL is missing or only draws with the processor. Asks the context that Qt made
// at start for the windows to share, so no other one is made.
bool opengl_is_software() {
    QOpenGLContext* context = QOpenGLContext::globalShareContext();
    if (!context) return true;
    QOffscreenSurface surface;
    surface.setFormat(context->format());
    surface.create();
    if (!surface.isValid() || !context->makeCurrent(&surface)) return true;
    const auto* name = reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER));
    const QByteArray renderer(name ? name : "");
    context->doneCurrent();
    for (const char* software : software_renderers) {
        if (renderer.contains(software)) return true;
    }
    return renderer.isEmpty();
}

}  // namespace

void choose_scene_graph() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) return;
    // Only where the scene graph would draw through OpenGL (another graphics API, Direct3D on
    // Windows for one, has its own software fallback).
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL) return;
    if (opengl_is_software()) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace quillon
