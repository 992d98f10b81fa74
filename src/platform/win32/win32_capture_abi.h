/*
 * Gives the capture code raw vtable structs for Windows.Graphics.Capture, plus the IIDs, class
 * names and numbers it passes to them. The capture code gets a factory by class name and IID,
 * calls methods on it, and asks each object it gets back for further interfaces by IID. Every call
 * goes through the slot index set by the declaration order. Adding, removing or reordering a
 * method silently shifts every later slot, so the next call reaches the wrong function.
 */
#pragma once
// Windows.Graphics.Capture and its Direct3D 11 interop as this back end calls them, declared from
// their documentation because Debian's MinGW has no header for them.

#include <dxgi.h>
#include <eventtoken.h>
#include <inspectable.h>

#include "platform/win32/win32_api.h"

namespace lumivane::win32 {

// Windows.Graphics.Capture.Interop: makes capture items from window and monitor handles.
// IID 3628E81B-3CAC-4C60-B7F4-23CE0E0C3356.
struct IGraphicsCaptureItemInterop : IUnknown {
    // make_capture_item picks one of these two at compile time: CreateForWindow for an HWND,
    // CreateForMonitor for an HMONITOR.
    virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID riid, void** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID riid,
                                                       void** result) = 0;
};
// Asked of the factory of CAPTURE_ITEM_CLASS. A refusal comes back from activation_factory as an
// error, not as a null interface.
constexpr IID IID_GRAPHICS_CAPTURE_ITEM_INTEROP{
    0x3628E81B, 0x3CAC, 0x4C60, {0xB7, 0xF4, 0x23, 0xCE, 0x0E, 0x0C, 0x33, 0x56}};
// Windows.Graphics.Capture.IGraphicsCaptureItem.
constexpr IID IID_GRAPHICS_CAPTURE_ITEM{
    0x79C3F95B, 0x31F7, 0x4EC2, {0xA4, 0x64, 0x63, 0x2E, 0xF5, 0xD3, 0x07, 0x60}};

// Windows.Graphics.Capture and its Direct3D 11 interop, declared from their documentation (the
// ABI of each interface: IInspectable's six methods, then its own in documented order).
struct SizeInt32 {
    // Passed by value to Recreate and CreateFreeThreaded, so it must stay exactly two 32-bit
    // integers.
    INT32 Width;
    INT32 Height;
};
// Declared ahead so the frame pool's methods can name them before their bodies appear.
struct IDirect3D11CaptureFrame;
struct IGraphicsCaptureSession;
struct IDirect3D11CaptureFramePool : IInspectable {
    // on_frame calls this when a frame's content size differs from the stored size, with the same
    // format and buffer count as the creation.
    virtual HRESULT STDMETHODCALLTYPE Recreate(IInspectable* device, INT32 pixel_format,
                                               INT32 buffers, SizeInt32 size) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown* handler,
                                                       EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IInspectable* item,
                                                           IGraphicsCaptureSession** result) = 0;
    // The last slot. Nothing after it is called, but it keeps the pool's slot layout complete.
    virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** value) = 0;
};
struct IDirect3D11CaptureFramePoolStatics2 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IInspectable* device, INT32 pixel_format,
                                                         INT32 buffers, SizeInt32 size,
                                                         IDirect3D11CaptureFramePool** result) = 0;
};
struct IDirect3D11CaptureFrame : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Surface(IInspectable** value) = 0;
    // Holds the slot between get_Surface and get_ContentSize; on_frame relies on both of those.
    virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
};
struct IGraphicsCaptureSession : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};
// Reached only through a query. Where it is missing, the query yields nothing and the cursor
// setting is skipped.
struct IGraphicsCaptureSession2 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) = 0;
};
// The same rule applies here for the border setting, which set_up applies only when hide_border is
// set.
struct IGraphicsCaptureSession3 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) = 0;
};
struct IGraphicsCaptureItem : IInspectable {
    // Holds the first slot, so get_Size, add_Closed and remove_Closed land where the runtime
    // expects them.
    virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Closed(IUnknown* handler,
                                                 EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken token) = 0;
};
struct IClosable : IInspectable {
    // tear_down closes the session, then the pool, before dropping its references.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};
// Derives from IUnknown, not IInspectable, so GetInterface is the fourth slot rather than the
// seventh.
struct IDirect3DDxgiInterfaceAccess : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** result) = 0;
};
// probe_border calls only IsPropertyPresent and IsApiContractPresentByMajor; the methods before
// them fix their slot positions.
struct IApiInformationStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE IsTypePresent(HSTRING type, boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING type, HSTRING method,
                                                      boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsMethodPresentWithArity(HSTRING type, HSTRING method,
                                                               UINT32 arity, boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEventPresent(HSTRING type, HSTRING event,
                                                     boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPropertyPresent(HSTRING type, HSTRING property,
                                                        boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsReadOnlyPropertyPresent(HSTRING type, HSTRING property,
                                                                boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsWriteablePropertyPresent(HSTRING type, HSTRING property,
                                                                 boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEnumNamedValuePresent(HSTRING type, HSTRING value_name,
                                                              boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajor(HSTRING contract, UINT16 major,
                                                                  boolean* value) = 0;
};
struct IGraphicsCaptureSessionStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE IsSupported(boolean* value) = 0;
};
struct IGraphicsCaptureAccessStatics : IInspectable {
    // The operation comes back as a bare IInspectable. request_borderless_access queries it for
    // IAsyncInfo and polls its status.
    virtual HRESULT STDMETHODCALLTYPE RequestAccessAsync(INT32 kind, IInspectable** operation) = 0;
};
using CreateDeviceFromDxgi = HRESULT(WINAPI*)(IDXGIDevice* device, IInspectable** result);

// Used with activation_factory or ComRef::query. A mismatch shows up as a failed lookup, which
// set_up reports and probe_border treats as no support.
constexpr IID IID_FRAME_POOL_STATICS2{
    0x589B103F, 0x6BBC, 0x5DF5, {0xA9, 0x91, 0x02, 0xE2, 0x8B, 0x3B, 0x66, 0xD5}};
constexpr IID IID_SESSION2{
    0x2C39AE40, 0x7D2E, 0x5044, {0x80, 0x4E, 0x8B, 0x67, 0x99, 0xD4, 0xCF, 0x9E}};
constexpr IID IID_SESSION3{
    0xF2CDD966, 0x22AE, 0x5EA1, {0x95, 0x96, 0x3A, 0x28, 0x93, 0x44, 0xC3, 0xBE}};
constexpr IID IID_CLOSABLE{
    0x30D5A829, 0x7FA4, 0x4026, {0x83, 0xBB, 0xD7, 0x5B, 0xAE, 0x4E, 0xA9, 0x9E}};
constexpr IID IID_DXGI_INTERFACE_ACCESS{
    0xA9B3D012, 0x3DF2, 0x4EE3, {0xB8, 0xD1, 0x86, 0x95, 0xF4, 0x57, 0xD3, 0xC1}};
constexpr IID IID_API_INFORMATION_STATICS{
    0x997439FE, 0xF681, 0x4A11, {0xB4, 0x16, 0xC1, 0x3A, 0x47, 0xE8, 0xBA, 0x36}};
constexpr IID IID_SESSION_STATICS{
    0x2224A540, 0x5974, 0x49AA, {0xB2, 0x32, 0x08, 0x82, 0x53, 0x6F, 0x4C, 0xB5}};
constexpr IID IID_ACCESS_STATICS{
    0x743ED370, 0x06EC, 0x5040, {0xA5, 0x8A, 0x90, 0x1F, 0x0F, 0x75, 0x70, 0x95}};
// EventHandler answers this in QueryInterface, so the free-threaded pool may invoke it from its
// worker thread.
constexpr IID IID_AGILE_OBJECT{
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
// TypedEventHandler<Direct3D11CaptureFramePool, Object> and <GraphicsCaptureItem, Object>.
constexpr IID IID_FRAME_ARRIVED_HANDLER{
    0x51A947F7, 0x79CF, 0x5A3E, {0xA3, 0xA5, 0x12, 0x89, 0xCF, 0xA6, 0xDF, 0xE8}};
// EventHandler is built with one of these two IIDs and answers QueryInterface for it, along with
// IUnknown and the agile IID.
constexpr IID IID_ITEM_CLOSED_HANDLER{
    0xE9C610C0, 0xA68C, 0x5BD9, {0x80, 0x21, 0x85, 0x89, 0x34, 0x6E, 0xEE, 0xE2}};

// These must stay arrays: activation_factory and RuntimeString take the string length from the
// array size, minus the terminator.
constexpr wchar_t FRAME_POOL_CLASS[] = L"Windows.Graphics.Capture.Direct3D11CaptureFramePool";
constexpr wchar_t API_INFORMATION_CLASS[] = L"Windows.Foundation.Metadata.ApiInformation";
constexpr wchar_t SESSION_CLASS[] = L"Windows.Graphics.Capture.GraphicsCaptureSession";
constexpr wchar_t ACCESS_CLASS[] = L"Windows.Graphics.Capture.GraphicsCaptureAccess";
constexpr wchar_t UNIVERSAL_CONTRACT[] = L"Windows.Foundation.UniversalApiContract";
// probe_border checks that SESSION_CLASS has this property before it trusts the contract and
// support checks.
constexpr wchar_t BORDER_PROPERTY[] = L"IsBorderRequired";
// The kind that request_borderless_access passes to RequestAccessAsync.
constexpr INT32 ACCESS_KIND_BORDERLESS = 0;
// Used for both CreateFreeThreaded and Recreate. The staging texture takes its format from the
// captured texture's description.
constexpr INT32 PIXEL_FORMAT_B8G8R8A8 = 87;
// The buffer count the pool is created with and recreated with. Both calls must use the same
// value.
constexpr INT32 FRAME_POOL_BUFFERS = 2;

constexpr wchar_t CAPTURE_ITEM_CLASS[] = L"Windows.Graphics.Capture.GraphicsCaptureItem";

}  // namespace lumivane::win32
