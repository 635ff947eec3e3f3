// Reading a book's actor set file into a fresh actor table. The goal for a
// file of 1,000 actors with their rules is under 5 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "content/actor_model.h"
#include "content/actor_set_reader.h"

namespace {

// A set file of `count` actors in the styles a book uses: animals with tap
// rules and buttons, scenes with step rules, vehicles and plain actors.
std::string MakeSetFile(int count) {
  // The declaration and root element opened here are closed at the end of the function, so the
  // text is one complete document for any count. A count of zero gives an empty actor list.
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<actors>\n";
  for (int i = 0; i < count; ++i) {
    const std::string name = "Actor" + std::to_string(i);
    // The four styles take turns, so 1,000 actors hold 250 of each. The index in the name keeps
    // names distinct, and the benchmark relies on that when it compares the table's size with the
    // count.
    switch (i % 4) {
      case 0:
        text += "  <actor name=\"" + name +
                "\" interact=\"AND\" kind=\"ANIMAL\" offset0=\"left\" offset1=\"right\">\n"
                "    <class name=\"NormalAnimals\">\n"
                "      <item name=\"HowlAudio\">true</item>\n"
                "      <item name=\"ClawAudio\">true</item>\n"
                "    </class>\n"
                "    <button>ClawButton</button>\n"
                "    <button>HowlButton</button>\n"
                "    <finger action=\"SOUND\" type=\"TOUCH\" parts=\"HEAD\" sound=\"head.mp3\"/>\n"
                "    <finger action=\"JUMP\" type=\"TOUCH\" parts=\"BODY,BUTT\" sound=\"body.mp3\"/>\n"
                "    <finger action=\"FIGHT\" type=\"TOUCH\" parts=\"TAIL\" sound=\"tail.mp3\"/>\n"
                "  </actor>\n";
        break;
      case 1:
        text += "  <actor name=\"" + name + "\" interact=\"OTHER\" kind=\"PLANT\">\n";
        // Five step rules for each of these actors. Step A1, for example, names the object ObjA1
        // and the sound A1.mp3.
        for (const char* step : {"A1", "A2", "A3", "A4", "A5"})
          text += std::string("    <state step=\"") + step +
                  "\" type=\"TOUCH\" Position=\"ONE,TWO\" objName=\"Obj" + step +
                  "\" stepsound=\"" + step + ".mp3\" resetAni=\"true\"/>\n";
        text += "  </actor>\n";
        break;
      case 2:
        text += "  <actor name=\"" + name +
                "\" kind=\"VEHICLE\" offset=\"right\" mainModel=\"Truck\">\n"
                "    <class name=\"Mechanics\"><item name=\"ParticleName\">Exhaust</item></class>\n"
                "    <button>CarDriveButton</button>\n"
                "    <button>LeftButton</button>\n"
                "    <button>RightButton</button>\n"
                "  </actor>\n";
        break;
      default:
        text += "  <actor name=\"" + name + "\" interact=\"STRING\" stateNum=\"3\" otherPath=\"Shared" +
                std::to_string(i) + "\"/>\n";
        break;
    }
  }
  text += "</actors>\n";
  return text;
}

void BM_ReadActorSet(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  // Built once before the loop, so putting the text together is not timed.
  const std::string text = MakeSetFile(count);
  const std::string folder = "/content/Data/Datasets/Book/";
  for (auto _ : state) {
    // Held by pointer so that it can be freed while the timer is paused. A plain local would be
    // destroyed at the end of the loop body, after timing has resumed. The allocation itself is
    // timed.
    auto table = std::make_unique<quandelle::ActorTable>();
    quandelle::ReadActorSet(text, folder, *table, "Bookset.xml");
    // Guards the figure: a reader that dropped actors would look fast, so a wrong count is
    // reported as an error.
    if (table->Size() != static_cast<size_t>(count)) state.SkipWithError("actors missing");
    // Freeing the table is not part of reading it.
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["actors"] = count;
}
// 1,000 actors and milliseconds, so that the result reads directly against the goal.
BENCHMARK(BM_ReadActorSet)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
