// The bare JavaScript engine saying hello: a context, one native print
// function, one script line. What the runner's start is measured against.
#include <JavaScriptCore/JavaScript.h>

#include <cstdio>
#include <string>

// Callback for the global print: it converts the first argument to a string and prints it as one
// line. The flush lets a process reading this output through a pipe see the line at once. Further
// arguments are ignored, and the result is always undefined.
static JSValueRef print(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[], JSValueRef*)
{
    if (count > 0) {
        JSStringRef text = JSValueToStringCopy(context, arguments[0], nullptr);
        std::string line(JSStringGetMaximumUTF8CStringSize(text), '\0');
        // The UTF-8 conversion returns the bytes written including the terminating zero.
        // Subtracting 1 trims the string to exactly the text.
        line.resize(JSStringGetUTF8CString(text, line.data(), line.size()) - 1);
        JSStringRelease(text);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    return JSValueMakeUndefined(context);
}

int main()
{
    JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
    JSStringRef name = JSStringCreateWithUTF8CString("print");
    JSObjectSetProperty(context, JSContextGetGlobalObject(context), name, JSObjectMakeFunctionWithCallback(context, name, print), kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
    JSStringRef script = JSStringCreateWithUTF8CString("print('first line');");
    JSEvaluateScript(context, script, nullptr, nullptr, 1, nullptr);
    JSStringRelease(script);
    JSGlobalContextRelease(context);
    return 0;
}
