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

    ModelWorld world;
    std::unique_ptr<ViewerModel> model;
};

} // namespace parlor::test
