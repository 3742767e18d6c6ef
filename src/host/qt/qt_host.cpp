// Placeholder until the tray host lands.
namespace ww::qt {}
