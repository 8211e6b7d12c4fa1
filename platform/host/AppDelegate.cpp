/*
 * Launches the host's application-delegate base. It fills a HostDescription from the delegate's
 * settings, starts the host, and shows a RootView for that host in a key window the size of the
 * screen.
 */
#include "AppDelegate.h"

#include "LinkingManager.h"

#include "ui/Screen.h"
#include "ui/ViewController.h"

namespace host {

namespace {

// Shows the root view as its own.
class RootViewController : public ui::ViewController {
public:
    explicit RootViewController(std::shared_ptr<RootView> view) : m_rootView(std::move(view)) { }

protected:
    // Returns the same RootView that the delegate keeps, so rootView() and the window's content
    // are one object.
    std::shared_ptr<ui::View> loadView() override { return m_rootView; }

private:
    std::shared_ptr<RootView> m_rootView;
};

}

bool AppDelegate::didFinishLaunching(ui::Application&, const foundation::Object& launchOptions)
{
    HostDescription description;
    description.bundleURL = sourceURLForBridge();
    description.moduleName = m_moduleName;
    description.initialProperties = m_initialProperties;
    description.launchOptions = launchOptions;
    description.requiresApplication = true;
    description.hostModules = { BridgeModuleClass::of<LinkingManager>("LinkingManager") };
    // Runs after the defaults are filled in and before Host::start, so whatever a subclass changes
    // here, including the module list, is what the host starts with.
    configureHost(description);
    m_host = Host::start(std::move(description));

    ui::Rect bounds = ui::Screen::main().bounds();
    m_rootView = std::make_shared<RootView>(m_host, m_moduleName, m_initialProperties, bounds);
    m_window = std::make_shared<ui::Window>(bounds);
    m_window->setRootViewController(std::make_shared<RootViewController>(m_rootView));
    m_window->makeKeyAndVisible();
    return true;
}

}
