#pragma once

#include "ContentViewHost.h"
#include "connection/PeerFixture.h"

namespace parlor::test
{

// The main view over a model that finds the test peer through the environment, as it would a
// demo service, on a new installation: nobody holds the demo account at sign-in. A session still
// open at the end is ended, so that the peer is left as it was found.
class PeerContentViewTest : public PeerFixture, protected ContentViewHost
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PeerFixture::SetUp());
        peer().expectOk(
            QStringLiteral("set_login_holder"), { { "account", peer().demoAccount().value("id") } });
        model = world.makeModel(&Clock::system(), QUrl());
        showContentView(*model);
        settle();
    }

    void TearDown() override
    {
        if (model && model->session()->isSessionConnected()) {
            try {
                await(model->endSessionTask(true));
            } catch (const std::exception& error) {
                ADD_FAILURE() << "ending the session: " << error.what();
            }
        }
        root.reset();
        model.reset();
        drainEvents();
        PeerFixture::TearDown();
    }

    // Signs in with the demo account (the sign-in screen is another test's) and waits for the
    // remote screen with a decoded frame; returns its input surface, or none after a failure.
    QQuickItem* signInToTheRemoteScreen()
    {
        model->signIn()->setViewerID(peer().demoAccount().value("id").toString());
        model->signIn()->setPassword(peer().demoAccount().value("password").toString());
        model->signIn()->login();
        if (!waitUntil([&] {
                return screen() == QLatin1StringView("session") && find("remoteInputSurface")
                    && !model->mainRemoteFrame().isNull();
            })) {
            ADD_FAILURE() << "no remote screen; status " << model->session()->statusText().toStdString();
            return nullptr;
        }
        return find("remoteInputSurface");
    }

    ModelWorld world;
    std::unique_ptr<ViewerModel> model;
};

} // namespace parlor::test
