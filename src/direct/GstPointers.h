/*
 * Gives each kind of GStreamer and GLib object a unique_ptr alias that releases it with its own
 * function. The deleters hold no state, and unique_ptr does not call them for null, so none of
 * them checks.
 */
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>

namespace parlor
{

// Owning pointers for the GStreamer and GLib objects the direct transport holds.
struct GstObjectUnref {
    // Gives back one reference and takes none: a borrowed pointer must be referenced before it is
    // wrapped.
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GstPromiseUnref {
    void operator()(GstPromise* promise) const { gst_promise_unref(promise); }
};
struct GstCapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
struct GstStructureFree {
    void operator()(GstStructure* structure) const { gst_structure_free(structure); }
};
struct SessionDescriptionFree {
    void operator()(GstWebRTCSessionDescription* description) const
    {
        // Frees the SDP message inside as well, so that must not be freed separately.
        gst_webrtc_session_description_free(description);
    }
};
struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};

// The deleter takes an untyped pointer, so the compiler does not notice a T of the wrong family;
// choose the alias by the object's base class.
template <class T> using GstPtr = std::unique_ptr<T, GstObjectUnref>;
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GstPromisePtr = std::unique_ptr<GstPromise, GstPromiseUnref>;
using GstCapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;
using GstStructurePtr = std::unique_ptr<GstStructure, GstStructureFree>;
using SessionDescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, SessionDescriptionFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

} // namespace parlor
