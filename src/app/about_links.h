#pragma once

// Where the About box's links lead. Settings of the program, kept in this one place.
namespace veskor::about {

inline constexpr char kVt5120PageUrl[] = "https://veskor.example/gateways/vt-5120";
inline constexpr char kVt5340PageUrl[] = "https://veskor.example/gateways/vt-5340";
inline constexpr char kHomePageUrl[] = "https://veskor.example/";
// What the home-page link shows.
inline constexpr char kHomePageText[] = "www.veskor.example";

} // namespace veskor::about
