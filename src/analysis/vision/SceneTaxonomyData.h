/*
 * Holds the fixed word table that SceneTaxonomy.cpp expands into category trees. Each row packs
 * one node and its direct leaves into string literals, and the row order carries the tree: build()
 * reads from top to bottom and remembers the last root it met. A word changed here changes what
 * taxonomy() and matchTokens() return, while a new category also needs its entry in CategoryKey
 * and in kRawValues.
 */
#pragma once
// The scene taxonomy's words: the one place they are written down.
//
// One row per root (level 0) or group (level 1); a group belongs to the root
// above it. `synonyms` and `leaves` are ", "-separated; a leaf is its scene
// identifier, one blank and its Chinese title. A leaf's English title and
// synonyms are derived from these two (see SceneTaxonomy.h).
namespace SceneTaxonomyData {

// Fields other than category and level go into a VisionClassifierTag; those two only decide where
// the node is placed.
struct Row {
  // Read for a root only, where it must equal a kRawValues entry exactly and occur on no other
  // root. For a group build() does not look at it: the row joins the last root whatever stands
  // here.
  const char* category;  // CategoryKey raw value
  // Any value but 0 is handled as a group directly under the root, so groups cannot be nested by
  // using higher numbers.
  int level;             // 0 root, 1 group
  const char* name;
  const char* titleCN;
  // Written out because englishTitle() could not always derive it: "furniture_home" would become
  // "Furniture Home", not "Furniture & Home".
  const char* titleEN;
  // Split on comma and blank together, so a comma without a blank would leave two words as one
  // synonym. The name and titles need not be repeated for matching, since matchTokens() puts them
  // in front.
  const char* synonyms;
  // Become children of this row's own node. Empty where the groups hold the leaves or there are
  // none: splitList() drops empty parts, so "" gives no child instead of one nameless leaf. The
  // identifier must not contain a blank, nor the title a comma followed by a blank.
  const char* leaves;
};

// A list that runs over several literals needs its ", " inside the quotes at each break, because
// adjacent literals are joined without a gap: otherwise "bride 新娘" and "groom 新郎" would become a
// single leaf, bride, titled "新娘groom 新郎". An identifier may stand under several roots and becomes
// a separate node each time: park and garden are in both STRUCTURE_WORDS and OUTDOOR_WORDS, and
// bag is 包袋 in CLOTHING_WORDS but 包 in TOOLS_WORDS. A lookup by identifier must therefore allow
// for more than one category.
inline constexpr Row kRows[] = {
    {"PEOPLE_WORDS", 0, "people", "人物", "People", "people, 人物",
     "adult 成年人, child 儿童, teen 青少年, crowd 人群, entertainer 艺人, ballet_dancer 芭蕾舞者, bride 新娘, "
     "groom 新郎, baby 婴儿, acrobat 杂技演员"},

    {"CLOTHING_WORDS", 0, "clothing_accessories", "服装鞋包", "Clothing & Accessories",
     "clothing, 服装, 鞋包, accessories", ""},
    {"CLOTHING_WORDS", 1, "clothing", "服装", "Clothing", "clothing, 服装",
     "jeans 牛仔裤, gown 长袍, suit 西装, jacket 夹克, swimsuit 泳衣, costume 戏服, kimono 和服, hoodie 连帽衫, "
     "cloak 斗篷, lab_coat 实验服, bathrobe 浴袍, beanie 针织帽, sari 纱丽, apron 围裙, wetsuit 潜水服"},
    {"CLOTHING_WORDS", 1, "footwear", "鞋类", "Footwear", "footwear, 鞋类",
     "shoes 鞋子, high_heel 高跟鞋, boot 靴子, sneaker 运动鞋, sandal 凉鞋, sock 袜子"},
    {"CLOTHING_WORDS", 1, "headgear", "头饰", "Headgear", "headgear, 头饰",
     "hat 帽子, baseball_hat 棒球帽, fedora 软呢帽, sunhat 太阳帽, cowboy_hat 牛仔帽, tiara 皇冠, helmet 头盔, "
     "scarf 围巾"},
    {"CLOTHING_WORDS", 1, "accessories", "饰品/箱包", "Accessories", "accessories, 饰品",
     "bowtie 领结, necktie 领带, gloves 手套, jewelry 珠宝, purse 手提包, luggage 行李, backpack 背包, bag 包袋, "
     "suitcase 行李箱, briefcase 公文包, umbrella 雨伞"},

    {"FURNITURE_WORDS", 0, "furniture_home", "家居家具", "Furniture & Home", "furniture, 家居", ""},
    {"FURNITURE_WORDS", 1, "furniture", "家具", "Furniture", "furniture, 家具",
     "table 桌子, sofa 沙发, cabinet 橱柜, chair 椅子, stool 凳子, bed 床, pillow 枕头, bookshelf 书架, desk 书桌, "
     "lamp 台灯, chandelier 吊灯, frame 相框, vase 花瓶, figurine 小雕像, statue 雕塑"},
    {"FURNITURE_WORDS", 1, "housewares", "家居用品", "Housewares", "housewares, 家居用品",
     "curtains 窗帘, bedding 床上用品, candlestick 烛台, candle 蜡烛, clock 时钟, watch 手表, kitchen 厨房, "
     "bathroom 浴室, bedroom 卧室, washbasin 洗脸池, refrigerator 冰箱, stove 炉灶, oven 烤箱, cookware 炊具"},

    {"STRUCTURE_WORDS", 0, "structure_building", "建筑结构", "Structure & Building", "structure, 建筑", ""},
    {"STRUCTURE_WORDS", 1, "structure", "结构", "Structure", "structure, 结构",
     "building 建筑物, skyscraper 摩天大楼, stairs 楼梯, door 门, window 窗户, fence 围栏, portal 入口, arch 拱门, "
     "roof 屋顶, balcony 阳台, dome 穹顶, tower 塔楼, clock_tower 钟楼, castle 城堡, bridge 桥梁, elevator 电梯, "
     "escalator 自动扶梯, garage 车库, hangar 飞机库, apartment 公寓, domicile 住所, classroom 教室, "
     "auditorium 礼堂, museum 博物馆, nightclub 夜总会, restaurant 餐厅, bar 酒吧, storefront 店面, "
     "interior_room 室内房间, interior_shop 室内商店, park 公园, garden 花园, agriculture 农业用地"},

    {"DOCUMENTS_WORDS", 0, "documents_charts", "文档图表", "Documents & Charts", "documents, 文档", ""},
    {"DOCUMENTS_WORDS", 1, "document", "文档", "Document", "document, 文档",
     "printed_page 印刷页面, handwriting 手写内容, map 地图, diagram 图解, chart 图表, calendar 日历, receipt 收据, "
     "ticket 票据, passport 护照, sticky_note 便利贴, whiteboard 白板, chalkboard 黑板, book 书籍, magazine 杂志"},

    {"ELECTRONICS_WORDS", 0, "electronic_devices", "电子设备", "Electronic Devices", "electronics, 电子设备", ""},
    {"ELECTRONICS_WORDS", 1, "consumer_electronics", "消费电子", "Consumer Electronics", "consumer_electronics",
     "laptop 笔记本电脑, computer 电脑, computer_monitor 电脑显示器, computer_keyboard 电脑键盘, headphones 耳机, "
     "camera 相机, optical_equipment 光学设备, eyeglasses 眼镜, sunglasses 太阳镜, goggles 护目镜, "
     "microphone 麦克风, speakers_music 音乐音箱, television 电视, phone 电话, printer 打印机, "
     "circuit_board 电路板, keypad 键盘, typewriter 打字机, gamepad 游戏手柄, video_game 电子游戏"},

    {"OUTDOOR_WORDS", 0, "outdoor_scenes", "户外场景", "Outdoor Scenes", "outdoor, 户外",
     "street 街道, road 道路, land 陆地, sky 天空, blue_sky 蓝天, cloudy 阴天, night_sky 夜空, "
     "sunset_sunrise 日出日落, cityscape 城市景观, street_sign 路牌, crosswalk 人行横道, sidewalk 人行道, "
     "parking_lot 停车场, mountain 山脉, hill 小山, canyon 峡谷, cliff 悬崖, desert 沙漠, sand_dune 沙丘, "
     "beach 海滩, shore 海岸, ocean 海洋, lake 湖泊, river 河流, water_body 水体, pool 泳池, park 公园, "
     "forest 森林, vegetation 植被, foliage 树叶, grass 草地, tree 树木, flower 花朵, garden 花园, snow 雪, "
     "rainbow 彩虹, sun 太阳, moon 月亮"},

    {"TOOLS_WORDS", 0, "tools_utensils", "工具器具", "Tools & Utensils", "tools, 工具", ""},
    {"TOOLS_WORDS", 1, "utensil", "器具", "Utensils", "utensil, 器具",
     "tableware 餐具, plate 盘, bowl 碗, container 容器, cord 绳索, machine 机器, tool 工具, knife 刀, fork 叉, "
     "spoon 勺, chopsticks 筷子, spatula 锅铲, cutting_board 砧板, teapot 茶壶, cup 杯子, drinking_glass 玻璃杯, "
     "bottle 瓶子, jar 罐子, bucket 水桶, cardboard_box 纸箱, basket_container 篮子, trash_can 垃圾桶, bag 包, "
     "suitcase 行李箱, briefcase 公文包, ladder 梯子, hammer 锤子, screwdriver 螺丝刀, wrench 扳手, drill 电钻, "
     "saw 锯, scissors 剪刀, pen 钢笔, ruler 尺子, tape 胶带, stapler 订书机, office_supplies 办公用品"},
    {"TOOLS_WORDS", 1, "sports_equipment", "运动装备", "Sports Equipment", "sports_equipment",
     "ball 球, skateboard 滑板, rollerskates 轮滑鞋, bicycle 自行车, scooter 踏板车, motorcycle 摩托车, car 汽车, "
     "automobile 轿车, truck 卡车, bus 公交车, airplane 飞机, boat 船, jetski 摩托艇, surfboard 冲浪板, "
     "trailer 拖车, vehicle 交通工具, wheel 车轮, tire 轮胎, traffic_light 信号灯, yoga 瑜伽, martial_arts 武术, "
     "dancing 舞蹈, ballet 芭蕾"},

    {"SCREENSHOT_WORDS", 0, "screenshot", "截图", "Screenshot", "screenshot, 截图", ""},
    {"ILLUSTRATION_WORDS", 0, "illustration", "插画", "Illustration",
     "illustration, illustrations, 插画, 插图, 绘画, drawing, 手绘, 手绘图, line_art, sketch", ""},
    {"NONE_WORDS", 0, "none", "无标签", "No Tag", "none, 无标签", ""},
};

}  // namespace SceneTaxonomyData
