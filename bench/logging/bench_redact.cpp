// redact runs on every log line and every error text.
#include "app/logging/security.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_RedactTypicalLine(benchmark::State& state) {
  vtrv::security::clear_secrets();
  vtrv::security::register_secrets({"trendyol-api-key-0001", "trendyol-api-secret-0002", "instagram pass 3",
                                    "EAAGm0PX4ZCpsBAKZCmZB0tokentokentoken", "imgbb0123456789abcdef"});
  const std::string line =
      "2026-12-16 10:15:42,118 INFO    vtrv.instagram.graph: POST /v25.0/17841400000000000/media "
      "image_url=https://files.catbox.moe/ab12cd.jpg&caption=Yeni+sezon+%C3%BCr%C3%BCnler status=200";
  for (auto _ : state) {
    benchmark::DoNotOptimize(vtrv::security::redact(line));
  }
}
BENCHMARK(BM_RedactTypicalLine);

}  // namespace
