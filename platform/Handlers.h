#pragma once

// The guard every window's event handlers are connected through, so that an
// error never reaches Qt's event code.

#include "Application.h"

#include <exception>

// Wraps an event handler for connect(): an error that leaves the handler is
// caught here, at the boundary to Qt's event code (which is built without
// exceptions and must never see one), and shown by the application.
template <typename Object, typename... Args>
auto Guarded(Object *object, void (Object::*handler)(Args...))
{
    return [object, handler](Args... args) {
        try {
            (object->*handler)(args...);
        } catch (const std::exception &error) {
            TApplication::ShowException(error);
        } catch (...) {
            TApplication::ShowException(QStringLiteral("未知错误"));
        }
    };
}
