#pragma once

#include <gst/gst.h>

namespace parlor::test
{

// GStreamer's registry without the webrtcbin element while this object lives, as on a machine
// without GStreamer's WebRTC plugin: the transport's attempt to make the element fails there as
// it would on such a machine. `restore` (or the destructor) puts the element back.
class WebrtcbinUnavailable
{
public:
    WebrtcbinUnavailable()
    {
        gst_init(nullptr, nullptr);
        m_feature = gst_registry_lookup_feature(gst_registry_get(), "webrtcbin");
        if (m_feature)
            gst_registry_remove_feature(gst_registry_get(), m_feature); // ours is the last reference
    }
    ~WebrtcbinUnavailable() { restore(); }

    WebrtcbinUnavailable(const WebrtcbinUnavailable&) = delete;
    WebrtcbinUnavailable& operator=(const WebrtcbinUnavailable&) = delete;

    // False when the registry had no webrtcbin to begin with.
    bool removed() const { return m_feature != nullptr; }

    void restore()
    {
        if (!m_feature)
            return;
        gst_registry_add_feature(gst_registry_get(), m_feature); // the registry takes its own reference
        gst_object_unref(m_feature);
        m_feature = nullptr;
    }

private:
    GstPluginFeature* m_feature = nullptr;
};

} // namespace parlor::test
