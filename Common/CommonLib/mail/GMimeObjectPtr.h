#pragma once
// GObject references held by boost::shared_ptr: the pointer owns exactly one
// reference and drops it with g_object_unref when the last holder goes.
#include <boost/shared_ptr.hpp>
#include <glib-object.h>

namespace KorvaneMIMEEngineCommon {

struct GObjectUnref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};

// Takes over a reference the caller already owns (a *_new result, a parser's
// message); an empty pointer for null.
template <class T>
boost::shared_ptr<T> AdoptGObject(T* object) {
    if (!object) return boost::shared_ptr<T>();
    return boost::shared_ptr<T>(object, GObjectUnref());
}

// Takes a new reference on an object owned elsewhere (a part inside a message).
template <class T>
boost::shared_ptr<T> RefGObject(T* object) {
    if (!object) return boost::shared_ptr<T>();
    g_object_ref(object);
    return boost::shared_ptr<T>(object, GObjectUnref());
}

}  // namespace KorvaneMIMEEngineCommon
