#pragma once
// The host's application-delegate base. An app's delegate derives from it,
// sets the module name and initial properties, and says where the script is
// (`bundleURL`). Its launch starts the host, puts the host's root view into
// a main window of the screen's size, makes that window key and visible, and
// runs the JavaScript application. The open-URL, user-activity and
// remote-notification handlers handle nothing here. Main thread.

#include "Host.h"
#include "RootView.h"

#include "ui/Application.h"
#include "ui/Window.h"

#include <memory>
#include <optional>
#include <string>

namespace host {

class AppDelegate : public ui::ApplicationDelegate {
public:
    const std::string& moduleName() const { return m_moduleName; }
    void setModuleName(std::string name) { m_moduleName = std::move(name); }
    const foundation::Object& initialProperties() const { return m_initialProperties; }
    void setInitialProperties(foundation::Object properties) { m_initialProperties = std::move(properties); }

    // Where the script is; none by default. Any thread.
    virtual std::optional<foundation::URL> bundleURL() const { return std::nullopt; }
    // What the host asks when it starts: bundleURL() unless overridden. Any thread.
    virtual std::optional<foundation::URL> sourceURLForBridge() const { return bundleURL(); }

    bool didFinishLaunching(ui::Application& application, const foundation::Object& launchOptions) override;

    // Set by the launch.
    std::shared_ptr<Host> host() const { return m_host; }
    std::shared_ptr<ui::Window> window() const { return m_window; }
    std::shared_ptr<RootView> rootView() const { return m_rootView; }

protected:
    // Right before the host starts: a place to add to what it is given.
    virtual void configureHost(HostDescription& description) { }

private:
    std::string m_moduleName;
    foundation::Object m_initialProperties;
    std::shared_ptr<Host> m_host;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<RootView> m_rootView;
};

}
