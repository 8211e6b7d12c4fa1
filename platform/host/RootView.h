#pragma once
// The host's root view: the view in the main window that shows the
// JavaScript application started under `moduleName`. Touches that reach it
// go to JavaScript as "touch" events of DeviceEventEmitter ({ phase:
// "began" | "moved" | "ended" | "cancelled", x, y } in points). Main thread.

#include "foundation/Value.h"
#include "ui/View.h"

#include <memory>
#include <string>

namespace host {

class Host;

class RootView : public ui::View {
public:
    RootView(std::shared_ptr<Host> host, std::string moduleName, foundation::Object initialProperties, ui::Rect frame);

    std::shared_ptr<Host> host() const { return m_host.lock(); }
    const std::string& moduleName() const { return m_moduleName; }
    const foundation::Object& initialProperties() const { return m_initialProperties; }

    void touchesBegan(const ui::Touch& touch) override;
    void touchesMoved(const ui::Touch& touch) override;
    void touchesEnded(const ui::Touch& touch) override;

private:
    void sendTouch(const ui::Touch& touch);

    std::weak_ptr<Host> m_host;
    std::string m_moduleName;
    foundation::Object m_initialProperties;
};

}
